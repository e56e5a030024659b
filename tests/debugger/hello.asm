; The Debugger's test program: prints "H" through the firmware, then counts B down in a loop.
org &4000
  ld a,&48        ; 4000
  call &bb5a      ; 4002 TXT OUTPUT
  ld b,5          ; 4005
loop:
  nop             ; 4007
  djnz loop       ; 4008
  jr $            ; 400A
