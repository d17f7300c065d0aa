package main

import (
	"errors"
	"time"
)

// A sender's record with fields the receiver does not know, of every wire
// kind, placed between the known ones.
type Inner struct {
	A int
	B []byte
	C map[int]string
}

// A concrete type that travels inside interface values; its definition
// splits the record's message in two.
type Custom struct {
	X int
	Y string
}

// Encoded through MarshalBinary only.
type BinOnly struct{ v uint16 }

func (b BinOnly) MarshalBinary() ([]byte, error) { return []byte{byte(b.v >> 8), byte(b.v)}, nil }
func (b *BinOnly) UnmarshalBinary(p []byte) error {
	if len(p) != 2 {
		return errors.New("bad BinOnly")
	}
	b.v = uint16(p[0])<<8 | uint16(p[1])
	return nil
}

// (Go's encoder never uses MarshalText, so a TextMarshaler definition
// cannot come from here; the decoder's own tests build one by hand.)

type RuleResultX struct {
	Severity int
	Id       string
	Tags     []string
	Message  string
}

type ExplainErrorX struct {
	Code    int
	When    time.Time
	Message string
}

type QuerySampleX struct {
	ExtraMap        map[string]int
	Query           uint64
	ExtraSlice      []string
	Database        string
	ExtraArray      [3]int32
	User            string
	ExtraStruct     Inner
	Origin          string
	ExtraPtr        *Inner
	ApplicationName string
	ExtraIface      interface{}
	Host            uint64
	ExtraIfaceSlice []interface{}
	Ts              uint32
	ExtraTime       time.Time
	Latency         float64
	ExtraBin        BinOnly
	Text            []byte
	Truncated       bool
	ExtraComplex    complex128
	SampleError     string
	ExtraFloat      float32
	SampleWarnings  uint32
	ExtraBool       bool
	Plan            interface{}
	ExtraInt        int8
	FailedRules     []*RuleResultX
	ExtraUint       uint16
	ExplainError    *ExplainErrorX
	ExtraBytes      []byte
	ConnectionId    string
	ExtraNested     [][]map[string][]int
}

// Ts of the wrong kind.
type QuerySampleMismatch struct {
	Query uint64
	Ts    string
}

// Ts wider than the receiver's 32 bits.
type QuerySampleWide struct {
	Query          uint64
	Ts             uint64
	SampleWarnings uint64
}
