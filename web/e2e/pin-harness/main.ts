// Mounts the money-row editor behind the pass-code gate, as the home page and
// a locked page show it, for the browser tests.
import '../../src/app.css';
import { mount } from 'svelte';
import { startSettingsEffects } from '$lib/stores/settings';
import Harness from './Harness.svelte';

// The theme, scale and title follow their stores, as under the app's layout.
startSettingsEffects();
mount(Harness, { target: document.getElementById('harness')! });
