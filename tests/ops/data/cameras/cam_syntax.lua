function init(state)
  state.cameras = {"A"
end
