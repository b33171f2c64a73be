-- Names two cameras; each frame places the camera from the times it is given.
function init(state)
  state.cameras = {"Orbit", "Close", "Broken", "Wrong"}
  state.ticks = 0
end

function tick(engine_time, local_time, delta_time, state, name)
  if name == "Broken" then error("tick failed on purpose") end
  if name == "Wrong" then
    state.camera = float3.new(1, 2, 3)
    return
  end
  state.ticks = state.ticks + 1
  local c = camera.new()
  c.pos = float3.new(engine_time, local_time, delta_time)
  c.target.y = state.ticks
  if name == "Close" then c.fov = 0.5 end
  c.near_plane = 0.25
  state.camera = c
end
