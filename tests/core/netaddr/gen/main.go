// Writes the golden table of Go's address parsing and RFC 5952 text forms
// that ip_test compares with.
// Run from tests/core/netaddr: (cd gen && go run .) > testdata/ip_golden.json
package main

import (
	"encoding/hex"
	"encoding/json"
	"math/rand"
	"net"
	"os"
)

type parseCase struct {
	In  string `json:"in"`
	Out string `json:"out"` // "" when the text is no address
}

type formatCase struct {
	Hex string `json:"hex"` // the 16 bytes
	Out string `json:"out"`
}

func main() {
	texts := []string{
		"1.2.3.4", "255.255.255.255", "0.0.0.0", "256.1.1.1", "1.2.3", "1.2.3.4.5", "01.2.3.4",
		"1.2.3.04", "1.2.3.4 ", " 1.2.3.4", "1.2.3.-4", "1..3.4", "::", "::1", "1::", "::1:2",
		"::ffff:10.0.0.1", "::FFFF:10.0.0.1", "::ffff:0:10.0.0.1", "::1.2.3.4", "64:ff9b::192.0.2.33",
		"2001:DB8::AAAA", "2001:0db8:0000:0000:0000:0000:0002:0001", "2001:db8:0:0:1:0:0:1",
		"2001:db8:0:1:1:1:1:1", "1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8:9", "1::2::3", ":::", "1:::2",
		":1::", "::1:", "12345::", "fe80::1%eth0", "fe80::1%1", "1:2:3:4:5:6:1.2.3.4",
		"1:2:3:4:5:6:7:1.2.3.4", "::ffff:1.2.3", "::ffff:1.2.3.4.5", "0:0:0:0:0:0:0:0",
		"0000:0000:0000:0000:0000:0000:0000:0001", "g::1", "localhost", "", "1",
		"1.2.3.4:80", "0x1.2.3.4", "1.2.3.4\x00", "::ffff:255.255.255.255",
	}
	var pc []parseCase
	for _, t := range texts {
		out := ""
		if ip := net.ParseIP(t); ip != nil {
			out = ip.String()
		}
		pc = append(pc, parseCase{t, out})
	}

	// Addresses with many zero groups, so runs of every length and position
	// (and ties) occur; some with the IPv4-mapped prefix.
	r := rand.New(rand.NewSource(5952))
	var fc []formatCase
	for n := 0; n < 400; n++ {
		b := make([]byte, 16)
		r.Read(b)
		for g := 0; g < 8; g++ {
			switch r.Intn(4) {
			case 0, 1:
				b[2*g], b[2*g+1] = 0, 0
			case 2:
				b[2*g] = 0
			}
		}
		if n%40 == 0 {
			copy(b, []byte{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff})
		}
		fc = append(fc, formatCase{hex.EncodeToString(b), net.IP(b).String()})
	}

	enc := json.NewEncoder(os.Stdout)
	enc.SetIndent("", " ")
	if err := enc.Encode(map[string]interface{}{"parse": pc, "format": fc}); err != nil {
		panic(err)
	}
}
