-- wrk script of the end-to-end load runs: counts answers that do not carry
-- the expected status code (E2E_EXPECT, e.g. "statusCode":5701) and prints
-- one machine-readable summary line.
local threads = {}
local expect = os.getenv("E2E_EXPECT") or ""

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  unexpected = 0
end

function response(status, headers, body)
  if expect ~= "" and not string.find(body, expect, 1, true) then
    unexpected = unexpected + 1
  end
end

function done(summary, latency, requests)
  local bad = 0
  for _, t in ipairs(threads) do
    bad = bad + t:get("unexpected")
  end
  local e = summary.errors
  io.write(string.format(
    "E2E-SUMMARY {\"requests\":%d,\"duration_us\":%d,\"p50_us\":%d,\"p99_us\":%d,\"max_us\":%d,\"errors\":%d,\"non2xx\":%d,\"unexpected\":%d}\n",
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(99), latency.max,
    e.connect + e.read + e.write + e.timeout, e.status, bad))
end
