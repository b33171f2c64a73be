local c = camera.new()
local p = c.pos
function tick(t)
  p.x = t
  c.up = float3.new(0, 1, 0) + c.target
  return c.pos
end
