local n = 0
function tick(t)
  n = n + 1
  if n == 3 then error({}) end
  return color.new(t, 0.5, 0, 1)
end
