-- The cameras of the groove: "Orbit" circles the crystal, rising slowly; "Dive" flies in from
-- far above and below the ring. The sequencer names the camera of each span.
function init(state)
  state.cameras = { "Orbit", "Dive" }
  state.turns = 0
end

function tick(engine_time, local_time, delta_time, state, name)
  local cam = camera.new()
  if name == "Dive" then
    local d = 28 - 1.2 * local_time
    if d < 9 then d = 9 end
    cam.pos = float3.new(0.35 * d, 0.6 * d - 4, -d)
    cam.target = float3.new(0, 0.5, 0)
  else
    local a = 0.45 * local_time
    cam.pos = float3.new(math.sin(a) * 14, 3 + 0.15 * local_time, -math.cos(a) * 14)
    cam.target = float3.new(0, 1, 0)
  end
  cam.up = float3.new(0, 1, 0)
  cam.fov = 0.9
  cam.near_plane = 0.1
  cam.far_plane = 500
  state.camera = cam
end
