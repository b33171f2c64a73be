local v = float2.new(1, 2)
local p = newproxy(true)
getmetatable(p).__gc = function() error("gc") end
debug.setmetatable(p, debug.getmetatable(v))
function tick(t)
  debug.setmetatable(v, debug.getmetatable(float4.new(1, 2, 3, 4)))
  collectgarbage()
  return p.x + v.w
end
