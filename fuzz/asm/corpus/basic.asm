 org &4000
start: ld a,(ix+5)
 jr start
 djnz $
 db "AB",1,'c'
 dw start,-1
 ds 3,&ff
