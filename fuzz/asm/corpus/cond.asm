x = 5
 if x > 3
 nop
 elseif x
 halt
 else
 di
 endif
 ifdef y
 ei
 endif
 ifndef y
y equ 1
 endif
