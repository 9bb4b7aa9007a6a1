-- The soak's mixed load for wrk: each thread cycles through reads (drafts list, stats, a media
-- file), draft saves, and uploads, each deleted again two rounds later. SOAK_DELAY_MS
-- (environment) is the pause before each request, which sets the rate; 0 drives at full speed.
local token = os.getenv("SOAK_TOKEN")
local delay_ms = tonumber(os.getenv("SOAK_DELAY_MS") or "0")
local boundary = "----soakBoundary"
local payload = string.rep("u", 16 * 1024)
local content = string.rep("Soak text line.\n", 120)
local counter = 0
local thread_id = 0

function setup(thread)
  thread_id = thread_id + 1
  thread:set("tid", thread_id)
end

local function auth(headers)
  headers["Authorization"] = "Bearer " .. token
  return headers
end

local function upload_body(name)
  return "--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"idea\"\r\n\r\nSoakUp\r\n" ..
         "--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" ..
         name .. "\"\r\nContent-Type: application/octet-stream\r\n\r\n" .. payload .. "\r\n" ..
         "--" .. boundary .. "--\r\n"
end

function request()
  counter = counter + 1
  local step = counter % 10
  local name = "u" .. tostring(tid) .. "_" .. tostring(math.floor(counter / 10)) .. ".bin"
  if step == 0 then
    return wrk.format("GET", "/api/stats", auth({}))
  elseif step == 1 or step == 5 then
    return wrk.format("GET", "/api/drafts", auth({}))
  elseif step == 2 or step == 6 then
    return wrk.format("GET", "/media/Soak/original/clip.bin", auth({}))
  elseif step == 3 or step == 7 then
    local body = '{"filename": "SOAK_' .. tostring(tid) .. "_" .. tostring(counter % 40) ..
                 '.md", "content": "# Soak\\n' .. content:gsub("\n", "\\n") .. '"}'
    return wrk.format("POST", "/api/drafts/save",
                      auth({["Content-Type"] = "application/json"}), body)
  elseif step == 4 then
    return wrk.format("POST", "/api/media/upload",
                      auth({["Content-Type"] = "multipart/form-data; boundary=" .. boundary}),
                      upload_body(name))
  elseif step == 8 and counter >= 30 then
    -- The upload of two rounds ago: the connections of a thread share the counter, so the
    -- upload of this round may still be under way on another connection.
    local old = "u" .. tostring(tid) .. "_" .. tostring(math.floor(counter / 10) - 2) .. ".bin"
    return wrk.format("POST", "/api/media/delete", auth({["Content-Type"] = "application/json"}),
                      '{"idea": "SoakUp", "file": "original/' .. old .. '"}')
  else
    return wrk.format("GET", "/api/ping", {})
  end
end

function delay()
  return delay_ms
end
