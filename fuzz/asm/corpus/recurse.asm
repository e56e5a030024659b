 macro r
 r
 mend
 r
