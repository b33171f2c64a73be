local t = {}
for i = 1, 50 do t[#t + 1] = string.format("%5.2f", math.sin(i)) end
table.sort(t)
local s = table.concat(t, ","):gsub("%d", "x"):rep(3):upper()
local co = coroutine.wrap(function(a) local b = coroutine.yield(a + 1) return b * 2 end)
co(1)
local mt = setmetatable({}, {__index = function(_, k) return k .. "!" end, __call = function() return os.time() end})
print(s:sub(1, 20), co(4), mt.key, mt(), os.date("%Y"), debug.traceback("here"), collectgarbage("count") > 0)
return string.byte("abc", 1, -1), select("#", 1, 2, 3), next({}), rawequal(t, t), getfenv(1) == _G
