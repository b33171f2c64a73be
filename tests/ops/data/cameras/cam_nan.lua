-- "Steady" places a plain camera; "Divided" gives it a field of view of 0 / 0.
function init(state)
  state.cameras = {"Steady", "Divided"}
end

function tick(engine_time, local_time, delta_time, state, name)
  local c = camera.new()
  if name == "Divided" then c.fov = 0 / 0 end
  state.camera = c
end
