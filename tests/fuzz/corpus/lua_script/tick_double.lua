function tick(t) return 2 * t end
