// Writes the golden table of Go's net/url behaviour that url_test compares with.
// Run: (cd gen && go run . > ../testdata/golden.json)
package main

import (
	"encoding/json"
	"net/url"
	"os"
)

type user struct {
	Username    string `json:"username"`
	Password    string `json:"password"`
	PasswordSet bool   `json:"password_set"`
}

type parseCase struct {
	In          string `json:"in"`
	Err         string `json:"err"`
	Scheme      string `json:"scheme"`
	Opaque      string `json:"opaque"`
	User        *user  `json:"user"`
	Host        string `json:"host"`
	Path        string `json:"path"`
	RawPath     string `json:"raw_path"`
	OmitHost    bool   `json:"omit_host"`
	ForceQuery  bool   `json:"force_query"`
	RawQuery    string `json:"raw_query"`
	Fragment    string `json:"fragment"`
	RawFragment string `json:"raw_fragment"`
	String      string `json:"string"`
	EscapedPath string `json:"escaped_path"`
}

type escapeCase struct {
	In        string `json:"in"`
	Path      string `json:"path"`
	Segment   string `json:"segment"`
	Query     string `json:"query"`
	Unescaped string `json:"unescaped"`
	Err       string `json:"err"`
}

func main() {
	inputs := []string{
		"http://127.0.0.1:8778", "http://127.0.0.1:8778/", "http://127.0.0.1", "HTTP://127.0.0.1:8778",
		"HtTpS://Example.COM:443", "localhost:8778", "127.0.0.1:8778", "http://127.0.0.1:8778?",
		"http://127.0.0.1:8778?a=1", "http://127.0.0.1:8778??", "http://127.0.0.1:8778#", "http://127.0.0.1:8778#frag",
		"http://127.0.0.1:8778#%zz", "http://u:p@127.0.0.1:8778", "http://u:@127.0.0.1:8778", "http://u@127.0.0.1:8778",
		"http://@127.0.0.1:8778", "http://:p@h:1", "http://u:p%40ss@h:1", "http://u:p@ss@h:1", "http://u:p%zz@h:1",
		"http://u%zz:p@h:1", "http://u p:x@h:1", "http://u:pa/ss@h:1", "http://[::1]:8778", "http://[::1]",
		"http://[::1", "http://[fe80::1%25en0]:8080", "http://[fe80::1%25%65n0]:1", "http://[fe80::1%en0]:1",
		"http://h:port", "http://h:1:2", "http://h :1", "http://h%20:1", "http://h%41:1", "http://h%c3%a9:1",
		"http://hé:1", "http://h\x01:1", "http://h\x7f", "", "*", ":foo", "//h:1/p", "///p", "/p/a%2Fb",
		"/p?q#f", "mailto:a@b", "ftp://h:21", "http://h:1/a b", "http://h:1/%zz", "http://h:1/a%20b?x=%zz",
		"http://h:1/a;b,c/d$e", "http://h:1/jolokia/read/org.apache.cassandra.metrics:type=Cache,scope=*,name=*",
		"cache_object:foo/bar", "a:b:c", "1http://h", "http:/p", "http:", "http://", "http://h:1/#a%20b",
		"http://h:1/#a b!", "http://h:1/p#%41", "http://[::1]x:1", "http://h:65536", "http://h:0", "http://h:",
		"http://h:+1", "http://h<>:1", "http://h\":1", "http://h!$&'()*+,;=:1", "http://us%E2%82%ACr:p@h",
	}
	var pc []parseCase
	for _, in := range inputs {
		c := parseCase{In: in}
		u, err := url.Parse(in)
		if err != nil {
			c.Err = err.Error()
		} else {
			c.Scheme, c.Opaque, c.Host, c.Path, c.RawPath = u.Scheme, u.Opaque, u.Host, u.Path, u.RawPath
			c.OmitHost, c.ForceQuery, c.RawQuery = u.OmitHost, u.ForceQuery, u.RawQuery
			c.Fragment, c.RawFragment = u.Fragment, u.RawFragment
			if u.User != nil {
				p, set := u.User.Password()
				c.User = &user{u.User.Username(), p, set}
			}
			c.String = u.String()
			c.EscapedPath = u.EscapedPath()
		}
		pc = append(pc, c)
	}
	var ec []escapeCase
	for _, in := range []string{"", "abc", "a b", "a*b", "a\"b", "a/b:c;d,e=f@g$h&i+j", "é", "%41", "%zz",
		"%4", "a+b", "~-_.", "!'()", "?#[]", "\x7f"} {
		c := escapeCase{In: in}
		c.Path = (&url.URL{Path: in}).EscapedPath()
		c.Segment = url.PathEscape(in)
		c.Query = url.QueryEscape(in)
		if s, err := url.PathUnescape(in); err != nil {
			c.Err = err.Error()
		} else {
			c.Unescaped = s
		}
		ec = append(ec, c)
	}
	enc := json.NewEncoder(os.Stdout)
	enc.SetIndent("", " ")
	if err := enc.Encode(map[string]interface{}{"parse": pc, "escape": ec}); err != nil {
		panic(err)
	}
}
