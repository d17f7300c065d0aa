// Command gobpeer writes query-sample streams in Go's gob encoding, as the
// capture agent does, for the relay's tests and benchmark. Each stream
// NAME.gob comes with NAME.json: what Go's own decoder reads back from it
// into the receiver's record, each record as Go's JSON encoder writes it for
// the API (or the encoder's refusal), and the error that ends the stream.
//
//	go run . -out ../testdata/gob
package main

import (
	"bytes"
	"encoding/gob"
	"encoding/json"
	"flag"
	"fmt"
	"log"
	"math"
	"math/rand"
	"os"
	"path/filepath"
	"strings"
	"time"
)

var outDir = flag.String("out", ".", "directory for the streams and their expectations")

type expectation struct {
	Records []json.RawMessage `json:"records,omitempty"`
	// Summary of the records, for the large stream.
	Summary *summary `json:"summary,omitempty"`
	Error   string   `json:"error"`
}

type summary struct {
	Count       int                        `json:"count"`
	QuerySum    uint64                     `json:"querySum,string"`
	TsSum       uint64                     `json:"tsSum"`
	TextBytes   int                        `json:"textBytes"`
	WithPlan    int                        `json:"withPlan"`
	WithRules   int                        `json:"withRules"`
	WithExplain int                        `json:"withExplain"`
	Samples     map[string]json.RawMessage `json:"samples"`
}

func recordJSON(s *QuerySample) json.RawMessage {
	b, err := json.Marshal(s)
	if err != nil {
		b, _ = json.Marshal(map[string]string{"unsupported": err.Error()})
	}
	return b
}

// readBack decodes the stream as the receiver does, with Go's decoder.
func readBack(data []byte, summarize bool) expectation {
	var exp expectation
	var sum summary
	sum.Samples = map[string]json.RawMessage{}
	dec := gob.NewDecoder(bytes.NewReader(data))
	for i := 0; ; i++ {
		var s QuerySample
		if err := dec.Decode(&s); err != nil {
			exp.Error = err.Error()
			break
		}
		if !summarize {
			exp.Records = append(exp.Records, recordJSON(&s))
			continue
		}
		sum.Count++
		sum.QuerySum += s.Query
		sum.TsSum += uint64(s.Ts)
		sum.TextBytes += len(s.Text)
		if s.Plan != nil {
			sum.WithPlan++
		}
		if s.FailedRules != nil {
			sum.WithRules++
		}
		if s.ExplainError != nil {
			sum.WithExplain++
		}
		if i%2500 == 0 || i == 9999 {
			sum.Samples[fmt.Sprint(i)] = recordJSON(&s)
		}
	}
	if summarize {
		exp.Summary = &sum
	}
	return exp
}

type stream struct {
	name   string
	values []interface{}
	// Bytes cut from the end of the stream.
	cut int
	// The error Go's decoder would give at record errorAt in a program that
	// registered no types of its own (this generator registers them to
	// encode, so its own decoder reads on).
	errorOverride string
	errorAt       int
	summarize     bool
}

func write(s stream) {
	var buf bytes.Buffer
	enc := gob.NewEncoder(&buf)
	for _, v := range s.values {
		if err := enc.Encode(v); err != nil {
			log.Fatalf("%s: %v", s.name, err)
		}
	}
	data := buf.Bytes()
	data = data[:len(data)-s.cut]
	exp := readBack(data, s.summarize)
	if s.errorOverride != "" {
		exp.Records = exp.Records[:s.errorAt]
		exp.Error = s.errorOverride
	}
	must(os.WriteFile(filepath.Join(*outDir, s.name+".gob"), data, 0o644))
	j, err := json.MarshalIndent(exp, "", " ")
	must(err)
	must(os.WriteFile(filepath.Join(*outDir, s.name+".json"), append(j, '\n'), 0o644))
}

func must(err error) {
	if err != nil {
		log.Fatal(err)
	}
}

func full() *QuerySample {
	return &QuerySample{
		Query:           math.MaxUint64,
		Database:        "shop",
		User:            "app",
		Origin:          "10.1.2.3:50000",
		ApplicationName: "cqlsh",
		Host:            1234567,
		Ts:              1700000000,
		Latency:         0.00125,
		Text:            []byte("SELECT * FROM t WHERE k = 'x' /* app:web */"),
		Truncated:       true,
		SampleError:     "timeout",
		SampleWarnings:  3,
		Plan:            "plan text",
		FailedRules: []*RuleResult{
			{Id: "R1", Message: "full scan"},
			{Id: "R2"},
		},
		ExplainError: &ExplainError{Code: -7, Message: "no explain"},
		ConnectionId: "conn-1",
	}
}

// One record per type name that Go registers in every program.
func plans() []interface{} {
	ps := []interface{}{
		int(-42), int8(math.MinInt8), int16(math.MaxInt16), int32(math.MinInt32),
		int64(math.MinInt64), uint(7), uint8(255), uint16(65535), uint32(math.MaxUint32),
		uint64(math.MaxUint64), uintptr(12345), float32(1.5), float64(0.1),
		complex64(1 + 2i), complex128(3 - 4i), true, false, "plan text",
		[]byte{0, 1, 2, 250}, []int{1, -2, 3}, []int8{-1, 127}, []int16{-300},
		[]int32{1 << 30}, []int64{math.MaxInt64}, []uint{1, 2}, []uint16{65535},
		[]uint32{4000000000}, []uint64{math.MaxUint64}, []uintptr{9},
		[]float32{0.5, -2}, []float64{1e300, -0.25}, []complex64{1i}, []complex128{2},
		[]bool{true, false}, []string{"a", "\u00e9"}, []float64{}, math.NaN(), math.Inf(1),
	}
	var out []interface{}
	for i, p := range ps {
		out = append(out, &QuerySample{Query: uint64(i + 1), Plan: p})
	}
	return out
}

func extra(i int) *QuerySampleX {
	when := time.Date(2024, 5, 6, 7, 8, 9, 10, time.UTC)
	return &QuerySampleX{
		ExtraMap:        map[string]int{"a": 1, "b": 2},
		Query:           uint64(100 + i),
		ExtraSlice:      []string{"x", "y"},
		Database:        "db",
		ExtraArray:      [3]int32{1, -2, 3},
		User:            "u",
		ExtraStruct:     Inner{A: 5, B: []byte("bb"), C: map[int]string{1: "one"}},
		Origin:          "o",
		ExtraPtr:        &Inner{A: -1},
		ApplicationName: "app",
		ExtraIface:      Custom{X: i, Y: "custom"},
		Host:            42,
		ExtraIfaceSlice: []interface{}{1, "two", Custom{X: 3}},
		Ts:              1700000000 + uint32(i),
		ExtraTime:       when,
		Latency:         1.5,
		ExtraBin:        BinOnly{v: 513},
		Text:            []byte(fmt.Sprintf("SELECT %d", i)),
		Truncated:       i%2 == 1,
		ExtraComplex:    1 - 1i,
		SampleError:     "",
		ExtraFloat:      2.5,
		SampleWarnings:  uint32(i),
		ExtraBool:       true,
		Plan:            []string{"p", fmt.Sprint(i)},
		ExtraInt:        -3,
		FailedRules: []*RuleResultX{
			{Severity: 2, Id: "R", Tags: []string{"t"}, Message: "m"},
		},
		ExtraUint:    9,
		ExplainError: &ExplainErrorX{Code: 3, When: when, Message: "e"},
		ExtraBytes:   []byte{1, 2, 3},
		ConnectionId: "c",
		ExtraNested:  [][]map[string][]int{{{"k": {1, 2}}}, {}},
	}
}

// Texts, users and plans drawn from a fixed seed, as a busy capture agent
// would send them.
func many(n int) []interface{} {
	r := rand.New(rand.NewSource(11))
	words := []string{"SELECT", "*", "FROM", "users", "WHERE", "id", "=", "?", "AND",
		"name", "IN", "(?, ?)", "LIMIT", "10", "/* app:web */", "INSERT", "INTO", "events"}
	out := make([]interface{}, 0, n)
	for i := 0; i < n; i++ {
		var sb strings.Builder
		for w := 4 + r.Intn(14); w > 0; w-- {
			sb.WriteString(words[r.Intn(len(words))])
			sb.WriteByte(' ')
		}
		s := &QuerySample{
			Query:           r.Uint64(),
			Database:        fmt.Sprintf("db%d", r.Intn(5)),
			User:            "user",
			Origin:          fmt.Sprintf("10.0.%d.%d:%d", r.Intn(256), r.Intn(256), 1024+r.Intn(60000)),
			ApplicationName: "app",
			Host:            77,
			Ts:              1700000000 + uint32(i/100),
			Latency:         r.Float64(),
			Text:            []byte(sb.String()),
			Truncated:       r.Intn(10) == 0,
			ConnectionId:    fmt.Sprintf("c%d", r.Intn(100)),
		}
		if r.Intn(4) == 0 {
			s.Plan = "plan"
		}
		if r.Intn(5) == 0 {
			s.FailedRules = []*RuleResult{{Id: "R1", Message: "scan"}}
		}
		if r.Intn(20) == 0 {
			s.ExplainError = &ExplainError{Code: 1, Message: "x"}
		}
		out = append(out, s)
	}
	return out
}

// Node refers to itself: a recursive type definition.
type Node struct {
	V    int
	Next *Node
}

type QuerySampleRecursive struct {
	Query uint64
	Tree  *Node
}

type QuerySampleLongName struct {
	Query uint64
	Plan  interface{}
}

type LongNamed struct{ V int }

func main() {
	flag.Parse()
	gob.Register(Custom{})
	gob.Register(map[string]interface{}{})
	longName := strings.Repeat("n", 1100)
	gob.RegisterName(longName, LongNamed{})

	streams := []stream{
		{name: "minimal", values: []interface{}{&QuerySample{Query: 1}}},
		{name: "full", values: []interface{}{full(), &QuerySample{Query: 2, Text: []byte("second")}}},
		{name: "plans", values: plans()},
		{name: "unknown", values: []interface{}{extra(0), extra(1), extra(2)}},
		{name: "mismatch", values: []interface{}{&QuerySampleMismatch{Query: 1, Ts: "now"}}},
		{name: "overflow", values: []interface{}{
			&QuerySampleWide{Query: 1, Ts: 5, SampleWarnings: 1},
			&QuerySampleWide{Query: 2, Ts: 1 << 32},
		}},
		{name: "overflow-warnings", values: []interface{}{
			&QuerySampleWide{Query: 1, SampleWarnings: math.MaxUint64},
		}},
		{name: "cut", values: []interface{}{full(), full(), full()}, cut: 20},
		{name: "unregistered", values: []interface{}{
			&QuerySample{Query: 1},
			&QuerySample{Query: 2, Plan: map[string]interface{}{"a": 1}},
		}, errorOverride: `gob: name not registered for interface: "map[string]interface {}"`, errorAt: 1},
		{name: "recursive", values: []interface{}{
			&QuerySampleRecursive{Query: 1, Tree: &Node{V: 1, Next: &Node{V: 2}}},
		}},
		{name: "longname", values: []interface{}{
			&QuerySampleLongName{Query: 1, Plan: LongNamed{V: 1}},
		}},
		{name: "unrepresentable", values: []interface{}{
			&QuerySample{Query: 1, Text: []byte("ok one")},
			&QuerySample{Query: 2, Latency: math.NaN(), Text: []byte("nan latency")},
			&QuerySample{Query: 3, Plan: complex(1, 1)},
			&QuerySample{Query: 4, Database: "bad\xffutf8", Text: []byte("\xc3\x28 bad bytes")},
			&QuerySample{Query: 5, Latency: math.Inf(-1)},
			&QuerySample{Query: 6, Plan: []float64{1, math.NaN()}},
			&QuerySample{Query: 7, Text: []byte("ok two")},
		}},
		{name: "many", values: many(10000), summarize: true},
	}
	for _, s := range streams {
		write(s)
	}
}
