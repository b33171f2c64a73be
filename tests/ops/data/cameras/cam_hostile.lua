-- Every missing key of the state table raises: reading "cameras" must not end the player.
function init(state) setmetatable(state, {__index = function() error("no such key") end}) end
function tick(engine_time, local_time, delta_time, state, name) end
