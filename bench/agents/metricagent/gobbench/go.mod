module gobbench

go 1.19
