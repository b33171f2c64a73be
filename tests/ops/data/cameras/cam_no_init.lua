function tick(engine_time, local_time, delta_time, state, name) end
