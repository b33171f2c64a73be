-- Neither tick nor init.
x = 1
