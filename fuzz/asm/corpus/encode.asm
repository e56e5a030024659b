ex af,af'
 ld b,ixh
 sll (iy-128)
 res 7,(ix+127)
 im 2
 in a,(c)
 out (c),a
 ld i,a
