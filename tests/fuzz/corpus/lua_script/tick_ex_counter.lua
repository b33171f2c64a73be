function init(s) s.count = 0 end
function tick_ex(s)
  s.count = s.count + 1
  return float3.new(s.t, s.engine_time, s.count)
end
