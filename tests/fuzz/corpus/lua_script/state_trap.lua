function tick_ex(s)
  for k in pairs(s) do rawset(s, k, nil) end
  setmetatable(s, {__newindex = function() error("read only") end})
  return 1
end
