function tick(t) return t +
