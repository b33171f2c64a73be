-- A beat-shaped pulse for the backdrop: a sharp rise on every beat of the 120 bpm groove that
-- decays before the next one, plus a slow swell over the whole section.
function init(state)
  state.beat = 0.5
end

function tick_ex(state)
  local phase = (state.engine_time % state.beat) / state.beat
  local swell = 0.5 + 0.5 * math.sin(state.local_time * 0.4)
  return 0.3 + 1.6 * math.exp(-6 * phase) + 0.8 * swell
end
