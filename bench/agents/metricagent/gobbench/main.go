// Command gobbench decodes a query-sample stream with Go's own gob decoder,
// as the C++ decoder's benchmark does, and prints the records per second of
// wall-clock time and of the process's CPU time (the garbage collector's
// work included), so that a busy machine can be compared like for like.
//
//	go run . -stream ../../../../tests/agents/metricagent/testdata/gob/many.gob
package main

import (
	"bytes"
	"encoding/gob"
	"flag"
	"fmt"
	"io"
	"log"
	"os"
	"syscall"
	"time"
)

// CPU seconds (user and system) the process has used so far.
func cpuSeconds() float64 {
	var ru syscall.Rusage
	if err := syscall.Getrusage(syscall.RUSAGE_SELF, &ru); err != nil {
		log.Fatal(err)
	}
	sec := func(t syscall.Timeval) float64 { return float64(t.Sec) + float64(t.Usec)/1e6 }
	return sec(ru.Utime) + sec(ru.Stime)
}

type RuleResult struct {
	Id      string
	Message string
}

type ExplainError struct {
	Code    int
	Message string
}

// The receiver's record, as the tests' Go peer defines it.
type QuerySample struct {
	Query           uint64
	Database        string
	User            string
	Origin          string
	ApplicationName string
	Host            uint64
	Ts              uint32
	Latency         float64
	Text            []byte
	Truncated       bool
	SampleError     string
	SampleWarnings  uint32
	Plan            interface{}
	FailedRules     []*RuleResult
	ExplainError    *ExplainError
	ConnectionId    string
}

func main() {
	path := flag.String("stream", "", "the gob stream")
	minTime := flag.Duration("min-time", time.Second, "least time to measure")
	flag.Parse()
	data, err := os.ReadFile(*path)
	if err != nil {
		log.Fatal(err)
	}
	records, rounds := 0, 0
	cpuStart := cpuSeconds()
	start := time.Now()
	for time.Since(start) < *minTime {
		dec := gob.NewDecoder(bytes.NewReader(data))
		for {
			var s QuerySample
			if err := dec.Decode(&s); err != nil {
				if err != io.EOF {
					log.Fatal(err)
				}
				break
			}
			records++
		}
		rounds++
	}
	elapsed := time.Since(start)
	cpu := cpuSeconds() - cpuStart
	fmt.Printf("{\"records\": %d, \"rounds\": %d, \"seconds\": %f, \"records_per_second\": %f, "+
		"\"cpu_seconds\": %f, \"records_per_cpu_second\": %f}\n",
		records, rounds, elapsed.Seconds(), float64(records)/elapsed.Seconds(), cpu,
		float64(records)/cpu)
}
