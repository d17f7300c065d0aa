// Writes the golden table of Go's strconv parsers that strconv_test compares with.
// Run from tests/core/gofmt: (cd strconvgen && go run .) > testdata/strconv.json
package main

import (
	"encoding/json"
	"math"
	"os"
	"strconv"
)

type intCase struct {
	In     string `json:"in"`
	Base   int    `json:"base"`
	Bits   int    `json:"bits"`
	Signed bool   `json:"signed"`
	Value  string `json:"value"` // decimal, so that uint64 survives JSON
	Err    string `json:"err"`
}

type floatCase struct {
	In   string `json:"in"`
	Bits int    `json:"bits"`
	F64  uint64 `json:"f64"` // IEEE bits of the result
	Err  string `json:"err"`
}

type boolCase struct {
	In    string `json:"in"`
	Value bool   `json:"value"`
	Err   string `json:"err"`
}

func errText(err error) string {
	if err == nil {
		return ""
	}
	return err.Error()
}

func main() {
	ints := []string{"", "0", "-0", "+0", "1", "-1", "+1", "42", "007", "08", "0x1f", "0X1F", "0x", "0x_1",
		"0b101", "0B2", "0o17", "0O8", "0_7", "1_000", "1__000", "_1", "1_", "-1_0", "0x_ff", "0xf_f",
		"9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
		"18446744073709551615", "18446744073709551616", "99999999999999999999x", "0xffffffffffffffff",
		"0x10000000000000000", "-0x8000000000000000", "2147483647", "2147483648", "-2147483648",
		"-2147483649", "4294967295", "4294967296", "12a", "a", " 1", "1 ", "+", "-", "--1", "+-1",
		"1e3", "1.5", "z", "Z", "zz", "0777", "0888", "١", "0b", "0o", "00", "0x0"}
	var ic []intCase
	for _, s := range ints {
		for _, base := range []int{0, 10, 16, 36} {
			for _, bits := range []int{0, 32, 64, 8} {
				v, err := strconv.ParseInt(s, base, bits)
				ic = append(ic, intCase{s, base, bits, true, strconv.FormatInt(v, 10), errText(err)})
				u, err := strconv.ParseUint(s, base, bits)
				ic = append(ic, intCase{s, base, bits, false, strconv.FormatUint(u, 10), errText(err)})
			}
		}
	}
	for _, base := range []int{1, 37, -1} {
		v, err := strconv.ParseInt("12", base, 64)
		ic = append(ic, intCase{"12", base, 64, true, strconv.FormatInt(v, 10), errText(err)})
	}
	for _, bits := range []int{-1, 65} {
		v, err := strconv.ParseInt("12", 10, bits)
		ic = append(ic, intCase{"12", 10, bits, true, strconv.FormatInt(v, 10), errText(err)})
		u, err := strconv.ParseUint("12", 10, bits)
		ic = append(ic, intCase{"12", 10, bits, false, strconv.FormatUint(u, 10), errText(err)})
	}

	floats := []string{"", "0", "-0", "1", "+1", "-1.5", "1e6", "1E6", "1e+06", "1.5e-05", ".5", "5.", ".",
		"-.5e-3", "1e", "1e+", "1e-x", "1ex", "e5", "1.2.3", "0x1p-2", "0X1P+2", "0x1.8p1", "0x.8p1",
		"0x1", "0x", "0xp1", "0x1.fffffffffffffp1023", "0x1p1024", "0x1p-1075", "0x1p-1074", "1e308",
		"1e309", "-1e309", "1e-400", "4.9e-324", "2.4e-324", "2.5e-324", "1.7976931348623157e308",
		"1.7976931348623158e308", "1.7976931348623159e308", "inf", "Inf", "+inf", "-Inf", "infinity",
		"-Infinity", "infin", "infx", "nan", "NaN", "+nan", "-nan", "nanx", "1_000", "1_000.5",
		"0x_1p0", "1__0", "_1", "1_", "1_e5", "1e1_0", " 1", "1 ", "0.1", "0.3", "123456789012345678901234567890",
		"3.4028235e38", "3.4028236e38", "1e39", "1e-46", "0.000000000000000000000000000000000000000000001",
		"100000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
		"1e100000", "0e100000", "1.00000000000000011102230246251565404236316680908203125",
		"1.00000000000000011102230246251565404236316680908203124", "1.00000000000000011102230246251565404236316680908203126"}
	var fc []floatCase
	for _, s := range floats {
		for _, bits := range []int{64, 32} {
			f, err := strconv.ParseFloat(s, bits)
			fc = append(fc, floatCase{s, bits, math.Float64bits(f), errText(err)})
		}
	}

	bools := []string{"1", "t", "T", "TRUE", "true", "True", "0", "f", "F", "FALSE", "false", "False",
		"", "yes", "tRUE", "2", " true", "on"}
	var bc []boolCase
	for _, s := range bools {
		b, err := strconv.ParseBool(s)
		bc = append(bc, boolCase{s, b, errText(err)})
	}

	// One case per line keeps the table readable in a diff.
	os.Stdout.WriteString("{\n")
	writeList("ints", ic, false)
	writeList("floats", fc, false)
	writeList("bools", bc, true)
	os.Stdout.WriteString("}\n")
}

func writeList[T any](name string, items []T, last bool) {
	os.Stdout.WriteString(" \"" + name + "\": [\n")
	for i, it := range items {
		b, err := json.Marshal(it)
		if err != nil {
			panic(err)
		}
		os.Stdout.Write(b)
		if i < len(items)-1 {
			os.Stdout.WriteString(",")
		}
		os.Stdout.WriteString("\n")
	}
	os.Stdout.WriteString(" ]")
	if !last {
		os.Stdout.WriteString(",")
	}
	os.Stdout.WriteString("\n")
}
