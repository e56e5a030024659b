 macro m a,b
 ld a,a
 add a,b
 mend
 m 1,(2,3)
 m 4
 repeat 3
@l: jr @l
 rend
 let n = 3
 while n
 db n
 let n = n - 1
 wend
