-- wrk: GET requests for random 256 KiB ranges of a file of RANGE_FILE_SIZE bytes; every answer
-- must be 206 with the asked length, and the count of others is printed at the end.
local size = tonumber(os.getenv("RANGE_FILE_SIZE"))
local block = 262144
local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  bad = 0
  math.randomseed(os.time() + math.floor(os.clock() * 1000000))
end

function request()
  local first = math.random(0, math.floor(size / block) - 1) * block
  return wrk.format("GET", nil, { ["Range"] = "bytes=" .. first .. "-" .. (first + block - 1) })
end

function response(status, headers, body)
  if status ~= 206 or #body ~= block then
    bad = bad + 1
  end
end

function done(summary, latency, requests)
  local total = 0
  for _, t in ipairs(threads) do
    total = total + t:get("bad")
  end
  io.write(string.format("bad_answers %d\n", total))
end
