 while 1
 wend
