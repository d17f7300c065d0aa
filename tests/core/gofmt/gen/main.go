// Writes the golden table of Go's text forms that gofmt_test compares with.
// Run: go run ./gen > testdata/golden.json
package main

import (
	"encoding/json"
	"math"
	"os"
	"strconv"
	"time"
)

type floatCase struct {
	Bits uint64 `json:"bits"`
	Fmt  string `json:"fmt"`
	Prec int    `json:"prec"`
	Out  string `json:"out"`
}

type durCase struct {
	Ns  int64  `json:"ns"`
	Out string `json:"out"`
}

type parseCase struct {
	In  string `json:"in"`
	Ns  int64  `json:"ns"`
	Err string `json:"err"`
}

type quoteCase struct {
	In  []int  `json:"in"`
	Out string `json:"out"`
}

func main() {
	floats := []float64{0, math.Copysign(0, -1), 1, -1, 0.5, 1e6, 123456, 1234567, 1e21, 1e20, 1.5e-5,
		0.0001, 0.00001, 100, 1e-7, 3.14159265358979, 2.5, 0.000001, 1e300, 5e-324,
		math.MaxFloat64, 123456789.125, 0.1, 0.3, 1.0 / 3, 99.995, 1e15, 12345678901234567890,
		math.NaN(), math.Inf(1), math.Inf(-1), 7735, -42.25, 9.5, 10.5, 0.05}
	var fc []floatCase
	for _, f := range floats {
		for _, fm := range []byte{'g', 'e', 'f', 'G', 'E'} {
			for _, p := range []int{-1, 0, 1, 2, 3, 6, 10} {
				fc = append(fc, floatCase{math.Float64bits(f), string(fm), p, strconv.FormatFloat(f, fm, p, 64)})
			}
		}
	}
	durs := []time.Duration{0, 1, 999, 1000, 1500, 999999, 1000000, 1500000, 500 * time.Millisecond,
		time.Second, 1500 * time.Millisecond, time.Minute, 90 * time.Second, time.Hour,
		time.Hour + time.Nanosecond, -time.Second, -1, math.MaxInt64, math.MinInt64, 30 * time.Minute,
		5500 * time.Millisecond, 25 * time.Hour}
	var dc []durCase
	for _, d := range durs {
		dc = append(dc, durCase{int64(d), d.String()})
	}
	ins := []string{"0", "", "-0", "+0", "1s", "1h30m", "300ms", "1.5s", ".5s", "5.s", ".s", "1", "1x",
		"1h-2m", "-1.5h", "2562047h47m16.854775807s", "2562047h47m16.854775808s", "9223372036854775808ns",
		"-9223372036854775808ns", "1µs", "1μs", "1us", "0.000000001s", "1.0000000001s", "h", "1é",
		"3m0.5s", " 1s", "1s ", "1e3s", "0.1h"}
	var pc []parseCase
	for _, s := range ins {
		d, err := time.ParseDuration(s)
		c := parseCase{In: s, Ns: int64(d)}
		if err != nil {
			c.Err = err.Error()
		}
		pc = append(pc, c)
	}
	quotes := [][]byte{[]byte(""), []byte("abc"), []byte("a\"b\\c"), []byte("tab\there\nnl"),
		[]byte{0, 1, 0x7f, 0x80, 0xff}, []byte("héllo wörld"), []byte("\u00ad\u200b\u2028"),
		[]byte("日本語"), []byte("\U0001F600"), []byte{0xe2, 0x82}, []byte("\a\b\f\r\v"),
		[]byte("\uFEFF\uFFFD"), []byte("C:\\")}
	var qc []quoteCase
	for _, q := range quotes {
		var in []int
		for _, b := range q {
			in = append(in, int(b))
		}
		qc = append(qc, quoteCase{in, strconv.Quote(string(q))})
	}
	out := map[string]interface{}{"floats": fc, "durations": dc, "parse": pc, "quote": qc}
	enc := json.NewEncoder(os.Stdout)
	enc.SetIndent("", " ")
	enc.SetEscapeHTML(false)
	if err := enc.Encode(out); err != nil {
		panic(err)
	}
}
