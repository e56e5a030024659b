10 REM Belvora listing test: keywords, numbers, strings
20 MODE 1:INK 0,1:INK 1,24:BORDER 1:PAPER 0:PEN 1
30 a$="Hello, world":b=100000000:c=0.0001:d=3.14159265
40 e=1E+10:f=-2.5:g%=32767:h!=0.5:k=&FF:m=&X1010
50 PRINT LEFT$(a$,5);RIGHT$(a$,5);MID$(a$,8,3)
60 n=INSTR(a$,"world"):PRINT HEX$(255,4);" ";BIN$(5,8)
70 IF n>0 THEN PRINT "found" ELSE PRINT "missing"
80 FOR i=1 TO 10 STEP 2:PRINT i;:NEXT i ' every other one
90 DATA 1,2,"three, four",&C0,text
100 RESTORE 90:READ x,y,z$,w,t$
110 WHILE x<3:x=x+1:WEND
120 ON x GOSUB 200,210,220
130 PRINT USING "##.##";d;:PRINT TAB(20);SPC(2);"|"
140 s=SQR(16)+ABS(-3)+INT(2.5)+ROUND(d,2)+MAX(1,2)+MIN(3,4)
150 t$=UPPER$("abc")+LOWER$("DEF")+STR$(42)+CHR$(65)+STRING$(3,"*")
160 DIM arr%(5):arr%(1)=VAL("12"):ERASE arr%
170 k=INKEY(47):j=JOY(0):r=RND:tm=TIME:p=PEEK(&C000)
180 IF a$<>"" AND NOT k=0 OR x=1 THEN x=x MOD 2 XOR 1
190 LOCATE 1,1:WINDOW #1,1,40,20,25:END
200 PRINT "one":RETURN
210 PRINT "two":RETURN
220 PRINT "three":RETURN
230 |DIR:REM not run
240 ' the end
