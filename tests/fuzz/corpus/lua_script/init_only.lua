function init(s) print("only init") end
