// Command gobbench decodes a query-sample stream with Go's own gob decoder,
// as the C++ decoder's benchmark does, and prints the records per second.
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
	"time"
)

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
	fmt.Printf("{\"records\": %d, \"rounds\": %d, \"seconds\": %f, \"records_per_second\": %f}\n",
		records, rounds, elapsed.Seconds(), float64(records)/elapsed.Seconds())
}
