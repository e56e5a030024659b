v = 4660
 print "V=$v &v", 1+1, memory(&c000), checksum(1,2)
 assert v
 limit &10
 ds 20
