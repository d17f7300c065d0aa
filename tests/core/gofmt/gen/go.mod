module gofmtgen

go 1.19
