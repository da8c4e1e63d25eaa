-- Run by scripts/check-ardour-session.sh in Ardour's headless session tool (ardour7-lua), twice,
-- each time in a fresh process:
--
--   ardour7-lua ardour-session-check.lua create <session folder> <session name> <LV2 URI>
--     creates the session with the "None (Dummy)" audio backend, puts the LV2 and the VST3 on a
--     stereo track each, rolls, sets "Preview Gain" to 0.5 through Ardour's controls and saves.
--   ardour7-lua ardour-session-check.lua reopen <session folder> <session name> <LV2 URI>
--     opens the saved session, rolls, and checks that both instances and both gains came back.
--
-- Every check prints "ok: ..." or "FAILED: ..."; the process exits with 1 if any failed.
--
-- How Ardour 7 reads the gain differs per format. A VST3 parameter is a control that Ardour reads
-- from the plug-in and saves with the session. JUCE's LV2 wrapper publishes "Preview Gain" as an
-- LV2 property (patch:writable), and Ardour 7 keeps its own copy of a property's value: it is
-- set only from Ardour's side, starts at 0, is not saved with the session, and does not take the
-- values the plug-in reports. What Ardour keeps of an LV2 instance is the plug-in state it saves
-- through the LV2 state interface, so that is where the LV2 gain is read: from the state that
-- Ardour saves of the running instance.

local mode, folder, name, lv2Uri = arg[1], arg[2], arg[3], arg[4]

local pluginName = "Tavik Sorn"
local gainLabel = "Preview Gain"
local defaultGain = 0.85
local storedGain = 0.5
local tolerance = 1.0e-4

local tracks = {
    { name = "Tavik LV2", format = "LV2", type = ARDOUR.PluginType.LV2 },
    { name = "Tavik VST3", format = "VST3", type = ARDOUR.PluginType.VST3 },
}

local failures = 0

local function check (condition, what)
    if condition then
        print ("ok: " .. what)
    else
        print ("FAILED: " .. what)
        failures = failures + 1
    end

    return condition
end

local function near (a, b)
    return a ~= nil and math.abs (a - b) <= tolerance
end

local function gainControl (processor)
    local automatable = processor:to_automatable()

    for parameter in automatable:all_automatable_params():iter() do
        local control = automatable:automation_control (parameter, false)

        if not control:isnil() and control:desc().label == gainLabel then
            return control
        end
    end

    return nil
end

-- JUCE keeps the plug-in state in the LV2 state as its own base64 text: "<size>.<digits>",
-- six bits a digit, lowest bit first.
local function decodeJuceBase64 (text)
    local size, digits = text:match ("^(%d+)%.(.*)$")

    if size == nil then
        return nil
    end

    size = tonumber (size)
    local alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    local bytes = {}

    for i = 1, size do
        bytes[i] = 0
    end

    local bitPosition = 0

    for c in digits:gmatch (".") do
        local digit = alphabet:find (c, 1, true)

        if digit == nil then
            return nil
        end

        digit = digit - 1

        for b = 0, 5 do
            if (digit >> b) & 1 == 1 then
                local position = bitPosition + b
                local index = position // 8 + 1

                if index <= size then
                    bytes[index] = bytes[index] | (1 << (position % 8))
                end
            end
        end

        bitPosition = bitPosition + 6
    end

    local characters = {}

    for i = 1, size do
        characters[i] = string.char (bytes[i])
    end

    return table.concat (characters)
end

-- The gain in the state Ardour saved for the LV2 instance in the given snapshot file.
local function lv2GainInSavedState (snapshotFile)
    local session = ARDOUR.LuaAPI.file_get_contents (snapshotFile)

    if session == nil or session == "" then
        return nil, "cannot read " .. snapshotFile
    end

    local processorId, stateDir

    for tagStart, tag in session:gmatch ("()(<Processor [^>]*>)") do
        if tag:find ('type="lv2"', 1, true) and tag:find ('unique-id="' .. lv2Uri .. '"', 1, true) then
            processorId = tag:match (' id="(%d+)"')
            stateDir = session:match ('<lv2 [^>]*state%-dir="([^"]+)"', tagStart)
            break
        end
    end

    if processorId == nil or stateDir == nil then
        return nil, "no LV2 processor with a state folder in " .. snapshotFile
    end

    local stateFile = table.concat ({ folder, "plugins", processorId, stateDir, "state.ttl" }, "/")
    local state = ARDOUR.LuaAPI.file_get_contents (stateFile)
    local encoded = state and state:match ('StateString>%s*"([^"]+)"')

    if encoded == nil then
        return nil, "no plug-in state in " .. stateFile
    end

    local decoded = decodeJuceBase64 (encoded)
    local value = decoded and decoded:match ('<PARAM id="previewGain" value="([^"]+)"')

    if value == nil then
        return nil, "no gain in the plug-in state in " .. stateFile
    end

    return tonumber (value), stateFile
end

local function checkSavedLv2Gain (snapshot, expected, when)
    local snapshotFile = folder .. "/" .. snapshot .. ".ardour"
    local value, where = lv2GainInSavedState (snapshotFile)
    check (near (value, expected), string.format ("%s, the LV2 instance's state saved by Ardour holds the gain %s (%s; expected %.2f)",
                                                 when, tostring (value), where, expected))
end

-- Rolls the transport for the given number of seconds and checks that it moved and that every
-- plug-in insert ran meanwhile.
local function roll (seconds, inserts)
    for _, insert in ipairs (inserts) do
        insert:clear_stats()
    end

    local rate = Session:nominal_sample_rate()
    local start = Session:transport_sample()
    local target = start + math.floor (seconds * rate)
    local deadline = ARDOUR.LuaAPI.monotonic_time() + (seconds * 4 + 10) * 1000000

    Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)

    while Session:transport_sample() < target and ARDOUR.LuaAPI.monotonic_time() < deadline do
        ARDOUR.LuaAPI.usleep (50000)
    end

    local moved = Session:transport_sample() - start
    Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)

    while Session:transport_rolling() and ARDOUR.LuaAPI.monotonic_time() < deadline do
        ARDOUR.LuaAPI.usleep (20000)
    end

    check (moved >= seconds * rate, string.format ("the transport rolled %.2f s", moved / rate))

    -- Ardour times each run of an insert; an insert that did not run since the reset has no times.
    for i, insert in ipairs (inserts) do
        local timed = insert:get_stats (0, 0, 0, 0)
        check (timed, tracks[i].format .. " instance ran while rolling")
    end
end

local function save (snapshot)
    -- save_state (snapshot name, pending, switch to snapshot, template only, for archive, only used assets)
    check (Session:save_state (snapshot, false, false, false, false, false) == 0, "the session was saved" .. (snapshot ~= "" and (" as " .. snapshot) or ""))
end

local function findPluginInfo (track)
    local ids = {}
    local found = nil

    for info in ARDOUR.LuaAPI.list_plugins():iter() do
        if info.type == track.type and info.name == pluginName then
            ids[info.unique_id] = true
            found = info
        end
    end

    local count = 0

    for _ in pairs (ids) do
        count = count + 1
    end

    check (count == 1, string.format ("Ardour lists one %s plug-in named %s (%d)", track.format, pluginName, count))
    return found
end

local function create()
    local inserts = {}
    local gains = {}

    for i, track in ipairs (tracks) do
        local info = findPluginInfo (track)

        if info == nil then
            return
        end

        if track.format == "LV2" then
            check (info.unique_id == lv2Uri, "the LV2 plug-in's URI is " .. lv2Uri .. " (" .. info.unique_id .. ")")
        end

        local routes = Session:new_audio_track (2, 2, nil, 1, track.name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)

        if not check (routes:size() == 1, "a stereo track " .. track.name .. " was added") then
            return
        end

        local route = routes:front()
        local processor = ARDOUR.LuaAPI.new_plugin (Session, info.unique_id, track.type, "")

        if not check (not processor:isnil(), "Ardour instantiated the " .. track.format) then
            return
        end

        check (route:add_processor_by_index (processor, 0, nil, true) == 0, "the " .. track.format .. " was added to " .. track.name)
        inserts[i] = processor:to_insert()
        gains[i] = gainControl (processor)

        if not check (gains[i] ~= nil, "Ardour shows the " .. track.format .. "'s \"" .. gainLabel .. "\"") then
            return
        end
    end

    roll (3, inserts)

    for i, track in ipairs (tracks) do
        local value = gains[i]:get_value()

        if track.format == "VST3" then
            check (near (value, defaultGain), string.format ("Ardour reads the VST3's default gain %.4f (expected %.2f)", value, defaultGain))
        else
            print (string.format ("note: Ardour's own copy of the LV2 gain property reads %.4f", value))
        end

        gains[i]:set_value (storedGain, PBD.GroupControlDisposition.NoGroup)
    end

    -- The LV2 property reaches the plug-in in its next process call.
    roll (1, inserts)

    for i, track in ipairs (tracks) do
        local value = gains[i]:get_value()
        check (near (value, storedGain), string.format ("Ardour reads the %s gain it set: %.4f", track.format, value))
    end

    save ("")
    checkSavedLv2Gain (name, storedGain, "after setting the gain")
end

local function reopen()
    local inserts = {}
    local gains = {}

    for i, track in ipairs (tracks) do
        local route = Session:route_by_name (track.name)

        if not check (not route:isnil(), "the track " .. track.name .. " came back") then
            return
        end

        local processor = route:nth_plugin (0)

        if not check (not processor:isnil() and route:nth_plugin (1):isnil(), track.name .. " holds one plug-in") then
            return
        end

        local insert = processor:to_insert()
        local plugin = insert:plugin (0)
        check (insert:type() == track.type and plugin:name() == pluginName,
               string.format ("%s holds the %s %s (%s)", track.name, track.format, pluginName, plugin:name()))

        if track.format == "LV2" then
            check (plugin:unique_id() == lv2Uri, "the LV2 instance is " .. lv2Uri .. " (" .. plugin:unique_id() .. ")")
        end

        inserts[i] = insert
        gains[i] = gainControl (processor)

        if not check (gains[i] ~= nil, "Ardour shows the reopened " .. track.format .. "'s \"" .. gainLabel .. "\"") then
            return
        end
    end

    roll (2, inserts)

    for i, track in ipairs (tracks) do
        local value = gains[i]:get_value()

        if track.format == "VST3" then
            check (near (value, storedGain), string.format ("Ardour reads the reopened VST3's gain %.4f (expected %.2f)", value, storedGain))
        else
            print (string.format ("note: Ardour's own copy of the reopened LV2 gain property reads %.4f", value))
        end
    end

    -- A snapshot saved now asks the reopened LV2 instance for its state.
    save ("reopened")
    checkSavedLv2Gain ("reopened", storedGain, "after reopening")
end

local function main()
    if mode ~= "create" and mode ~= "reopen" then
        check (false, "mode is create or reopen (" .. tostring (mode) .. ")")
        return
    end

    local backend = AudioEngine:set_backend ("None (Dummy)", "", "")

    if not check (backend ~= nil and not backend:isnil(), "Ardour's \"None (Dummy)\" audio backend is available") then
        return
    end

    local session

    if mode == "create" then
        session = create_session (folder, name, 48000)
    else
        session = load_session (folder, name)
    end

    if not check (session ~= nil, (mode == "create" and "created" or "opened") .. " the session " .. folder) then
        return
    end

    local ok, message = pcall (mode == "create" and create or reopen)
    check (ok, "the " .. mode .. " steps ran to their end" .. (ok and "" or (": " .. tostring (message))))
    close_session()
end

main()

if failures > 0 then
    print (string.format ("%d check(s) failed", failures))
    os.exit (1)
end

print ("all checks passed")
