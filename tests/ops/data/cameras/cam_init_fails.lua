function init(state)
  state.cameras = {"A"}
  error("init failed on purpose")
end
function tick(engine_time, local_time, delta_time, state, name) state.camera = camera.new() end
