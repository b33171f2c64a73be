local c = color.new(1, 0.5, 0, 0.25)
c.a = 0.5
local v = float3.new(1, 2, 3)
local w = v:cross(float3.new(0, 1, 0)):normalize()
local s = float2.new(1, 2) + float2.new(0.5, 0.5)
local q = float4.new(1, 2, 3, 4) + 0.5 * float4.new(2, 2, 2, 2)
print(tostring(c) .. tostring(w) .. tostring(s) .. tostring(q))
return float3.dot(v, w), v == w, float3:new(1, 2, 3).z, type(value), type(vars)
