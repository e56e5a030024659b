; A background ROM for the ROM box test: its init routine prints a sign-on line.
        ORG &C000
        DB 1                    ; background ROM
        DB 1, 0, 0              ; mark, version, modification
        DW names
        JP init                 ; the first entry of the jump block is the init routine
names:  STR "BELVTEST"
        DB 0
init:   PUSH DE                 ; DE and HL bound the free memory; kept as they are
        PUSH HL
        LD HL, message
next:   LD A, (HL)
        OR A
        JR Z, done
        CALL &BB5A              ; TXT OUTPUT
        INC HL
        JR next
done:   POP HL
        POP DE
        SCF
        RET
message: DB " Belvora test ROM", 13, 10, 0
        DS &10000 - $           ; a whole 16 KB image
