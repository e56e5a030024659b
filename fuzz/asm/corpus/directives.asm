 str "AB",1
 align 16
 org 5,6
 nocode
 db 1
 code
 brk
 charset 1
 end
 nop
