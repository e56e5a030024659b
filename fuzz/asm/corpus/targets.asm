 write direct 0,-1,&c4
 nop
 write direct "prog.bin",&4000
 nop
 write direct sectors "A:0:C1-C9 1:C1-C2"
 nop
 write "host.bin"
 close
 save direct "x",&4000,16,&4000
 run &4000,&4010
