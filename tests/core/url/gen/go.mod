module urlgen

go 1.19
