module configgen

go 1.19
