.pragma library

// Reading what the usage-statistics endpoint received (harness.usageRecords()).

// The events posted after the first `from` records, oldest first, each
// { "name", "event", "data" (eventData parsed), "request" }.
function eventsSince(records, from) {
    var list = []
    for (var i = from; i < records.length; ++i) {
        var record = records[i].record
        var events = record && record.events ? record.events : []
        for (var j = 0; j < events.length; ++j) {
            var data = null
            try {
                data = typeof events[j].eventData === "string" ? JSON.parse(events[j].eventData) : null
            } catch (e) {
                data = null
            }
            list.push({ "name": events[j].eventName, "event": events[j], "data": data, "request": records[i] })
        }
    }
    return list
}

// What differs from the record the service expects, as text; empty when
// nothing does: a POST of JSON with the key, one event of this session and
// machine, a UTC ISO 8601 time and the event data as a JSON text.
function envelopeFaults(found, sessionId, machineId, apiKey) {
    var faults = []
    var r = found.request
    if (r.method !== "POST")
        faults.push("method " + r.method)
    // Qt's request adds the text's charset to the media type.
    if (r.contentType.split(";")[0] !== "application/json" || r.accept !== "application/json")
        faults.push("content type " + r.contentType + ", accept " + r.accept)
    if (r.apiKey !== apiKey)
        faults.push("key " + r.apiKey)
    if (r.record.events.length !== 1)
        faults.push(r.record.events.length + " events in one record")
    var e = found.event
    if (e.sessionId !== sessionId)
        faults.push("sessionId " + e.sessionId)
    if (e.machineId !== machineId || machineId === "")
        faults.push("machineId " + e.machineId)
    if (!/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/.test(e.timestamp))
        faults.push("timestamp " + e.timestamp)
    if (typeof e.eventData !== "string" || found.data === null)
        faults.push("eventData is not a JSON text: " + JSON.stringify(e.eventData))
    return faults.join("; ")
}

// The keys of an object, sorted, as one text.
function keysOf(object) {
    return Object.keys(object).sort().join(",")
}
