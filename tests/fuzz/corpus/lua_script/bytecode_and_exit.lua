function tick(t)
  local f = loadstring(string.dump(function() return 1 end))
  os.exit(f and 0 or 1)
end
