module ipgen

go 1.19
