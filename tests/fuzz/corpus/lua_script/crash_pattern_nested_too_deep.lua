-- Each "a?" of a pattern nests one call of the matcher: 300000 of them overflowed the C stack.
pcall(string.find, string.rep("a", 300000), string.rep("a?", 300000))
pcall(string.match, string.rep("a", 300000), "^" .. string.rep("a?", 300000) .. "$")
pcall(string.gsub, string.rep("a", 300000), string.rep("a?", 300000), "")
pcall(function() for m in string.gmatch(string.rep("a", 300000), string.rep("a?", 300000)) do end end)
function tick(t)
  return string.find(string.rep("a", 300000), string.rep("a?", 300000))
end
