function tick(t)
  local f = loadGGGGGGGGGGGGction tick(t)
  locGGGGstring(st or 1)
end
