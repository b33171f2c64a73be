function init(state) state.other = {"A"} end
function tick(engine_time, local_time, delta_time, state, name) state.camera = camera.new() end
