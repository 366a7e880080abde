
QuorvantileExport = {
	["format"] = 2,
	["written"] = 1765877200,
	["settings"] = {
		["note"] = "tab\009here, \"quoted\", back\\slash\nsecond line\r\001\1279",
		["scale"] = 0.875,
		["minimap"] = {
			["hide"] = false,
			["angle"] = -12.5,
		},
		["realms"] = {
			"Mirewood", -- [1]
			"Stonebay", -- [2]
			"Emberfall", -- [3]
			"Hollowmere", -- [4]
			"Kestrel", -- [5]
		},
	},
	["scans"] = {
		{
			["id"] = "1765870000-556649",
			["kind"] = "full",
			["market"] = "US-Stonebay-Alliance",
			["region"] = "US",
			["regionID"] = 1,
			["realm"] = "Stonebay",
			["realmID"] = 3237,
			["faction"] = "Alliance",
			["time"] = 1765870000,
			["duration"] = 14.25,
			["auctions"] = 6,
			["version"] = "11.0.7",
			["build"] = 58238,
			["interface"] = 110007,
			["encoding"] = "deflate+base64",
			["data"] = "Fcw7DsJAEAPQfs/iYmfn31JzCiBIEUrSbIrcnkln61n+LRfex7lPvM7rOCe2dX+sH8x1W57LdzZy8uggJAKjkQ4XrWoeWQbx3pNu8mShEg4lTQdrWucAtxRjaJ14kAVJkIOGCUu3YZWbSh8Doyba436R9BRIExK3ghJyJ4arUi3bHw==",
		}, -- [1]
		{
			["id"] = "1765873600-355056",
			["kind"] = "full",
			["market"] = "CN-Mirewood-Neutral",
			["region"] = "CN",
			["regionID"] = 5,
			["realm"] = "Mirewood",
			["realmID"] = 3333,
			["faction"] = "Neutral",
			["time"] = 1765873600,
			["duration"] = 14.25,
			["auctions"] = 6,
			["version"] = "11.0.7",
			["build"] = 58238,
			["interface"] = 110007,
			["encoding"] = "deflate+base64",
			["data"] = "JYy7DsIwEAR7f8sWd3sPOymp+QogSBFK0jhF/h4jytnVzGe58DzOveNxXsfZsa37bX2hr9tyX969qGplzE6HQhtUYYUWIoMZBkqCRUnWmBljzfAUpIgRXpz17xIVWlSq0AbbZM29TTDWnFrydzaL1kYSTqkB80gf9S8=",
		}, -- [2]
	},
	["addon"] = "1.4.2",
}
QuorvantileDB = {
	["profileKeys"] = {
		["Aster - Mirewood"] = "Default",
	},
}
