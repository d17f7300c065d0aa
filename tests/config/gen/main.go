// Writes the golden table of command lines that cmdline_test compares with:
// Go 1.19's flag package reads each command line, with option values that
// parse like the registry's (strconv and time texts, a rejected text leaves
// the variable as it was).
// Run from tests/config: (cd gen && go run .) > testdata/cmdline.json
package main

import (
	"encoding/json"
	"flag"
	"io"
	"os"
	"sort"
	"strconv"
	"time"
)

type boolValue struct{ p *bool }

func (v boolValue) Set(s string) error {
	b, err := strconv.ParseBool(s)
	if err == nil {
		*v.p = b
	}
	return err
}
func (v boolValue) String() string   { return strconv.FormatBool(*v.p) }
func (v boolValue) IsBoolFlag() bool { return true }

type intValue struct{ p *int64 }

func (v intValue) Set(s string) error {
	i, err := strconv.ParseInt(s, 0, 64)
	if err == nil {
		*v.p = i
	}
	return err
}
func (v intValue) String() string { return strconv.FormatInt(*v.p, 10) }

type uintValue struct{ p *uint64 }

func (v uintValue) Set(s string) error {
	i, err := strconv.ParseUint(s, 0, 64)
	if err == nil {
		*v.p = i
	}
	return err
}
func (v uintValue) String() string { return strconv.FormatUint(*v.p, 10) }

type floatValue struct{ p *float64 }

func (v floatValue) Set(s string) error {
	f, err := strconv.ParseFloat(s, 64)
	if err == nil {
		*v.p = f
	}
	return err
}
func (v floatValue) String() string { return strconv.FormatFloat(*v.p, 'g', -1, 64) }

type durationValue struct{ p *time.Duration }

func (v durationValue) Set(s string) error {
	d, err := time.ParseDuration(s)
	if err == nil {
		*v.p = d
	}
	return err
}
func (v durationValue) String() string { return v.p.String() }

type stringValue struct{ p *string }

func (v stringValue) Set(s string) error { *v.p = s; return nil }
func (v stringValue) String() string     { return *v.p }

// The options every command line is read against, with their defaults.
func newSet() *flag.FlagSet {
	fs := flag.NewFlagSet("prog", flag.ContinueOnError)
	fs.SetOutput(io.Discard)
	b, h, help, version := false, false, false, false
	i, u, f, d, s := int64(7), uint64(8), 0.5, 2*time.Second, "def"
	fs.Var(boolValue{&b}, "b", "")
	fs.Var(boolValue{&h}, "h", "")
	fs.Var(boolValue{&help}, "help", "")
	fs.Var(boolValue{&version}, "version", "")
	fs.Var(intValue{&i}, "i", "")
	fs.Var(uintValue{&u}, "u", "")
	fs.Var(floatValue{&f}, "f", "")
	fs.Var(durationValue{&d}, "d", "")
	fs.Var(stringValue{&s}, "s", "")
	return fs
}

type result struct {
	Args   []string          `json:"args"`
	Err    string            `json:"err"`
	Set    []string          `json:"set"`
	Values map[string]string `json:"values"`
}

func main() {
	lines := [][]string{
		{}, {"-b"}, {"--b"}, {"-b=false"}, {"-b=x"}, {"-b="}, {"-b", "false", "-i", "3"},
		{"-i", "12"}, {"-i=0x1f"}, {"-i", "x"}, {"-i=99999999999999999999"}, {"-i"}, {"-i="},
		{"-i", "-5"}, {"-i=+5"}, {"-i", "1_000"}, {"-i=0o17"}, {"-i", "017"}, {"-i=1.5"},
		{"-u", "-1"}, {"-u=0b101"}, {"-u=18446744073709551616"}, {"-u", "18446744073709551615"},
		{"-f", "1e6"}, {"-f=abc"}, {"-f=inf"}, {"-f=1e400"}, {"-f", "0x1p-2"}, {"-f", "1_0.5"},
		{"-d", "1h30m"}, {"-d", "5"}, {"-d=-1.5h"}, {"-d", "1x"}, {"-d=300ms"}, {"-d", "0"},
		{"-s", ""}, {"-s", "-b"}, {"-s=a=b"}, {"-s"}, {"-s", "x", "-s", "y"},
		{"-nope"}, {"--nope=1"}, {"---x"}, {"-=x"}, {"--=x"}, {"-"}, {"--", "-b"}, {"", "-b"},
		{"x", "-b"}, {"-b", "-i", "1", "-i", "2"}, {"-b=1", "-b=0"}, {"-b", "x", "-i", "1"},
		{"-b=T", "-i", "9", "--", "-u", "1"}, {"-i", "1", "-nope", "-u", "2"}, {"-help"}, {"-h=false"},
		{"--version"}, {"-B"}, {"-i", "1", "-i", "bad"}, {"-b=tRUE"}, {"-s", "é\"\n"}, {"-i", "é\"\n"},
		{"-b", "-b=maybe"},
	}
	var out []result
	for _, args := range lines {
		fs := newSet()
		r := result{Args: args, Set: []string{}, Values: map[string]string{}}
		if err := fs.Parse(args); err != nil {
			r.Err = err.Error()
		}
		fs.Visit(func(f *flag.Flag) { r.Set = append(r.Set, f.Name) })
		sort.Strings(r.Set)
		fs.VisitAll(func(f *flag.Flag) { r.Values[f.Name] = f.Value.String() })
		out = append(out, r)
	}
	// Assignment by name (the loader's batches and files).
	type setCase struct {
		Name  string `json:"name"`
		Value string `json:"value"`
		Err   string `json:"err"`
		Now   string `json:"now"`
	}
	var sets []setCase
	for _, c := range [][2]string{{"nope", "1"}, {"i", "1e+06"}, {"i", "10"}, {"b", "<nil>"}, {"d", "2s"},
		{"u", "-3"}, {"f", "1.234567e+06"}, {"s", "[1 2]"}} {
		fs := newSet()
		sc := setCase{Name: c[0], Value: c[1]}
		if err := fs.Set(c[0], c[1]); err != nil {
			sc.Err = err.Error()
		}
		if f := fs.Lookup(c[0]); f != nil {
			sc.Now = f.Value.String()
		}
		sets = append(sets, sc)
	}
	enc := json.NewEncoder(os.Stdout)
	enc.SetIndent("", " ")
	enc.SetEscapeHTML(false)
	if err := enc.Encode(map[string]interface{}{"cmdline": out, "set": sets}); err != nil {
		panic(err)
	}
}
