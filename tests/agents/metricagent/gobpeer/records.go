package main

// The query-sample record as the capture agent sends it (field names and
// types), with the JSON keys the monitoring service's API takes, so that Go's
// JSON encoder can write the expected upload of every decoded record.

type RuleResult struct {
	Id      string `json:"id"`
	Message string `json:"message,omitempty"`
}

type ExplainError struct {
	Code    int    `json:"code"`
	Message string `json:"message"`
}

type QuerySample struct {
	Query           uint64        `json:"query,string"`
	Database        string        `json:"db"`
	User            string        `json:"user"`
	Origin          string        `json:"origin"`
	ApplicationName string        `json:"applicationName"`
	Host            uint64        `json:"host"`
	Ts              uint32        `json:"ts"`
	Latency         float64       `json:"latency"`
	Text            []byte        `json:"text"`
	Truncated       bool          `json:"truncated"`
	SampleError     string        `json:"sampleerror,omitempty"`
	SampleWarnings  uint32        `json:"samplewarnings,omitempty"`
	Plan            interface{}   `json:"plan,omitempty"`
	FailedRules     []*RuleResult `json:"FailedRules"`
	ExplainError    *ExplainError `json:"explainError,omitempty"`
	ConnectionId    string        `json:"connectionId,omitempty"`
}
