local r = debug.getregistry()
for k in pairs(r) do r[k] = 1 end
function tick(t) return float3.new(1, 2, 3):cross(float3.new(t, 0, 1)) end
