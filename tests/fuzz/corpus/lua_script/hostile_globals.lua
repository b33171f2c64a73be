setmetatable(_G, {__index = function(_, k) error(k) end})
function tick(t) return string.rep("x", 1e9) end
