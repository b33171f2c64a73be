function tick(t) return coroutine.wrap(function() while true do coroutine.yield(t) end end)() end
function init(s) local v = vars return os.date("%Y-%m") .. tostring(v) end
