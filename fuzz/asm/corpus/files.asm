 read "nothere.asm"
 incbin "nothere.bin",1,2,3
