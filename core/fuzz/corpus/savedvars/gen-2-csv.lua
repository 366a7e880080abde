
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
			["encoding"] = "csv",
			["data"] = "key,count,buyout,minBid,timeLeft\n171780,1,9,8,2\n152745,1,6789171,4700918,2\n79341,1,3851597,3596038,3\n9463,50,17816814817,12643406267,1\n54022,20,150841,149794,4\n41476,200,117713,75512,2\n",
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
			["encoding"] = "csv",
			["data"] = "key,count,buyout,minBid,timeLeft\n111725:424,1,18,11,3\n23500,1,253,206,2\n122275:25,1,65460,60032,4\n42724,1,12,7,1\n107023,1,39384489,32769862,1\n183588,20,42075,34564,2\n",
		}, -- [2]
	},
	["addon"] = "1.4.2",
}
QuorvantileDB = {
	["profileKeys"] = {
		["Aster - Mirewood"] = "Default",
	},
}
